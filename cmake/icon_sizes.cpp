// Build tool: the application's icon in the sizes of the hicolor theme,
// scaled from the page's logo.
//   norvo_icon_sizes SOURCE.png OUT_DIR NAME SIZE...
// writes OUT_DIR/<SIZE>x<SIZE>/apps/NAME.png for every SIZE.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Loads the source image once, then scales and saves it for each size in turn, stopping at the
// first failure. Each icon is a square, so a source that is not square gets stretched. The exit
// status is 2 for bad arguments and 1 when loading, scaling or saving fails.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SOURCE.png OUT_DIR NAME SIZE...\n", argv[0]);
    return 2;
  }
  GError* err = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &err);
  if (source == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], err->message);
    return 1;
  }
  int status = 0;
  for (int i = 4; i < argc && status == 0; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "bad size: %s\n", argv[i]);
      status = 2;
      break;
    }
    const std::string n = std::to_string(size);
    const std::filesystem::path dir = std::filesystem::path(argv[2]) / (n + "x" + n) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string file = (dir / (std::string(argv[3]) + ".png")).string();
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    // err is filled in only by a failed save; after a failed scaling it is still null, hence the
    // fallback text below.
    if (scaled == nullptr || !gdk_pixbuf_save(scaled, file.c_str(), "png", &err, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), err != nullptr ? err->message : "scaling failed");
      status = 1;
    }
    if (scaled != nullptr) g_object_unref(scaled);
  }
  g_object_unref(source);
  return status;
}

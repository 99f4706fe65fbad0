/*
 * Picks the default export folder; an isolated profile is settled first, so it never asks for the
 * documents folder and cannot fail when that one is unavailable.
 */
#include "maintenance/exports_folder.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/shell_services.h"

namespace norvo {

std::filesystem::path exports_folder() {
  const DataFolder data = data_folder();
  if (data.isolated_profile) return data.path / "exportacoes";
  const platform::FolderResult docs = platform_services().paths->documents_dir();
  if (!docs.path) {
    write_log(LogLevel::Erro, "[Norvo Exportação] Pasta Documentos indisponível: " + docs.error);
    throw storage_error("Não foi possível localizar a pasta Documentos.");
  }
  return *docs.path / "Exportações do Norvo";
}

}  // namespace norvo

// Version texts as the program and its server write them: "1.2.3", with an
// optional pre-release part after "-" ("1.2.3-teste.4").
#pragma once

#include <string_view>

namespace norvo {

// Semantic versions; "-teste.N" sorts below its release. Negative, zero or
// positive as in strcmp.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace norvo

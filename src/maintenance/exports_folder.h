// The default folder of the notes and personal-data exports.
#pragma once

#include <filesystem>

namespace norvo {

// "exportacoes" in an isolated profile's data folder, else "Exportações do
// Norvo" in the documents folder. Not created. Throws the data folder's
// error, or STORAGE_ERROR "Não foi possível localizar a pasta Documentos."
// (logged).
std::filesystem::path exports_folder();

}  // namespace norvo

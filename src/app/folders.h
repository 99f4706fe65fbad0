// Folders the commands open besides the data folder.
#pragma once

#include <filesystem>

namespace norvo {

// The user backups' folder: "backups-manuais" in an isolated profile's data
// folder, else "Backups do Norvo" in the documents folder. Not created.
// Throws the data folder's error, or STORAGE_ERROR "Não foi possível
// localizar a pasta Documentos." (logged).
std::filesystem::path manual_backups_folder();

}  // namespace norvo

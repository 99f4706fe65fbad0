// The payloads of the notebook and tag commands, read (and checked) while
// the command's arguments are decoded. Readers throw json::DecodeError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace norvo::db {

struct CreateNotebookPayloadDto {
  std::string name;  // trimmed
};

struct RenameNotebookPayloadDto {
  std::string name;  // trimmed
};

struct ReorderNotebooksPayloadDto {
  std::vector<std::string> ordered_notebook_ids;  // as given
};

struct CreateTagPayloadDto {
  std::string name;  // white space collapsed
  std::optional<std::string> color;
};

struct UpdateTagPayloadDto {
  std::optional<std::string> name;  // absent: keep
  // Absent: keep; holding nullopt: remove; holding a colour: set.
  std::optional<std::optional<std::string>> color;
};

CreateNotebookPayloadDto read_create_notebook_payload(json::Node n);
RenameNotebookPayloadDto read_rename_notebook_payload(json::Node n);
ReorderNotebooksPayloadDto read_reorder_notebooks_payload(json::Node n);
CreateTagPayloadDto read_create_tag_payload(json::Node n);
UpdateTagPayloadDto read_update_tag_payload(json::Node n);

}  // namespace norvo::db

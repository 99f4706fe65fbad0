/*
 * Decodes the JSON payloads of the notebook and tag commands into plain structs, checking values
 * on the way in. Every reader describes its fields with a Fields chain whose callbacks fill a
 * local struct by reference, so read() has to finish before the struct is returned. The small
 * helpers at the top tie name and colour fields to their validators.
 */
#include "notebooks/notebook_tag_records.h"

#include <unordered_set>

#include "core/errors.h"
#include "core/ids.h"
#include "core/validators.h"
#include "store/field_checks.h"

namespace norvo::db {

namespace {

using json::Fields;
using json::Node;

// create_notebook and rename_notebook apply the same validator again, so names that do not come
// through a payload meet the same rule.
std::string notebook_name(Node v) {
  return checked_string(v, [](const std::string& s) { return validate_notebook_name(s); });
}
std::string tag_name(Node v) {
  return checked_string(v, [](const std::string& s) { return validate_tag_name(s); });
}
std::string tag_color(Node v) {
  return checked_string(v, [](const std::string& s) { return validate_tag_color(s); });
}

}  // namespace

CreateNotebookPayloadDto read_create_notebook_payload(Node n) {
  CreateNotebookPayloadDto p;
  Fields(n, "struct CreateNotebookPayloadDto").required("name", [&](Node v) { p.name = notebook_name(v); }).read();
  return p;
}

RenameNotebookPayloadDto read_rename_notebook_payload(Node n) {
  RenameNotebookPayloadDto p;
  Fields(n, "struct RenameNotebookPayloadDto").required("name", [&](Node v) { p.name = notebook_name(v); }).read();
  return p;
}

ReorderNotebooksPayloadDto read_reorder_notebooks_payload(Node n) {
  ReorderNotebooksPayloadDto p;
  Fields(n, "struct ReorderNotebooksPayloadDto")
      .required("orderedNotebookIds",
                [&](Node list) {
                  // Lives for one list. For A, B, A the third insert finds A present and the whole
                  // list fails. Whether the ids match the space's notebooks is settled later, in
                  // reorder_notebooks.
                  std::unordered_set<std::string> seen;
                  list.each([&](Node v) {
                    auto id = read_uuid_v4_text(v);
                    if (!seen.insert(id).second) list.fail("IDs de cadernos duplicados não são permitidos.");
                    p.ordered_notebook_ids.push_back(std::move(id));
                  });
                })
      .read();
  return p;
}

CreateTagPayloadDto read_create_tag_payload(Node n) {
  CreateTagPayloadDto p;
  Fields(n, "struct CreateTagPayloadDto")
      .required("name", [&](Node v) { p.name = tag_name(v); })
      .optional("color", [&](Node v) { p.color = tag_color(v); })
      .deny_unknown()
      .read();
  return p;
}

UpdateTagPayloadDto read_update_tag_payload(Node n) {
  UpdateTagPayloadDto p;
  Fields(n, "struct UpdateTagPayloadDto")
      .defaulted("name", [&](Node v) { p.name = tag_name(v); })
      .defaulted("color",
                 [&](Node v) {
                   if (v.is_null()) {
                     // Fills the outer optional with an empty inner one, meaning "remove".
                     // Assigning nullopt to p.color would empty the outer optional instead and
                     // read as "keep".
                     p.color.emplace(std::nullopt);
                   } else {
                     p.color.emplace(tag_color(v));
                   }
                 })
      .deny_unknown()
      .read();
  return p;
}

}  // namespace norvo::db

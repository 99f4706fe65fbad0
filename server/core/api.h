// What every route of the server shares: the refusal form
// {"error":{"code","message"}}, the strict reading of request bodies, and
// the replies routes hand back.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"

namespace norvo::server {

// A refusal; routes throw it and the server answers it in the error form.
struct ApiError : std::runtime_error {
  ApiError(int status, std::string code, std::string message)
      : std::runtime_error(code), status(status), code(std::move(code)), message(std::move(message)) {}
  int status;
  std::string code;
  std::string message;
};

// The refusals every area meets.
ApiError bad_request();       // 400 INVALID_REQUEST
ApiError unauthorized();      // 401 UNAUTHORIZED
ApiError not_found_path();    // 404 NOT_FOUND, unknown address
ApiError too_large();         // 413 TOO_LARGE
ApiError internal_failure();  // 500 INTERNAL
ApiError forbidden();         // 403 FORBIDDEN

// The text of a refusal.
std::string error_body(std::string_view code, std::string_view message);

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";

  static Reply json(const json::Ordered& value, int status = 200);
  static Reply empty() { return Reply{}; }
};

// A request body read strictly: one JSON object (a key twice, broken JSON
// or anything but an object is a bad request); each key asked for must be
// there with its type, unknown keys are skipped. An empty body reads as {}.
class Body {
 public:
  explicit Body(std::string_view text);
  // An object inside a body already read, read where it lies (the body
  // must outlive it); anything but an object is a bad request.
  static Body part(const json::Value& object);

  std::string text(std::string_view key) const;
  std::optional<std::string> text_or_null(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> integer_if_present(std::string_view key) const;
  bool has(std::string_view key) const;
  const json::Value& value() const { return borrowed_ ? *borrowed_ : value_; }

 private:
  Body() = default;
  const json::Value& member(std::string_view key) const;
  json::Value value_;
  const json::Value* borrowed_ = nullptr;
};

}  // namespace norvo::server

// Status: the outcome of a call that can fail, as a value.
//
// A status is either success or a failure with the operating system's
// error code and a text that names the file and what failed ("cannot open
// the record "out/.spinvert-sources": it is a symbolic link"). Callers must
// look at it: the type is [[nodiscard]].
//
//   platform::Status status = folder.Remove(name);
//   if (!status.ok()) Report(status.text());
#pragma once

#include <string>
#include <utility>

namespace spinvert::platform {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure: `code` is the system's error code (never 0 for a failure
  // that came from the system), `text` names the file and what failed.
  Status(int code, std::string text) : code_(code == 0 ? -1 : code), text_(std::move(text)) {}

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  int code_ = 0;
  std::string text_;
};

}  // namespace spinvert::platform

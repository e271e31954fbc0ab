// Result<T>: the value of an operation or the error that stopped it.
//
// Platform operations report failures through this type; exceptions are kept
// for panics (see panic.h). An Error carries a numeric code (an errno value
// for operating-system errors, 0 otherwise) and the text a user may see.
#pragma once

#include <cassert>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvane {

struct Error {
  int code = 0;
  std::string text;

  // An operating-system error: the C library's message for `errnum` followed
  // by " (os error N)", e.g. "No such file or directory (os error 2)".
  static Error os(int errnum);
  // The error of the last failed system call on this thread.
  static Error last_os();
  // An error of our own, with no operating-system code.
  static Error message(std::string text) { return Error{0, std::move(text)}; }

  bool operator==(const Error&) const = default;
};

[[noreturn]] void throw_unwrap_failure(const char* file, unsigned line, const std::string& text);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }

 private:
  Error error_;
  bool ok_ = true;
};

// The value of a result that cannot fail unless the program itself is at
// fault (a built-in value that does not parse, say); panics otherwise, naming
// the caller's place.
template <typename T>
T unwrap(Result<T> r, std::source_location at = std::source_location::current()) {
  if (!r.ok()) {
    throw_unwrap_failure(at.file_name(), at.line(), r.error().text);
  }
  return std::move(r).value();
}

}  // namespace halvane

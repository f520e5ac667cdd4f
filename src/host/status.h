// The result of a host call, or of an operation built on host calls: a DOS
// (or back-end) code, and for a failure the host's account of it -- what
// failed, on which DOS and host path, in the system's words, with a hint --
// built where the error was seen and carried up to the line that tells the
// sysop why.
//
// An ok Status holds nothing but its code and allocates nothing; a failure's
// account is shared, so copies of it cost a reference count, not a string.
// A bare code converts to a Status (an account-less failure, or ok for 0);
// nothing converts back: callers read code().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/failure.h"

namespace quentox::host {

class Status {
 public:
  Status() = default;
  // Implicit: a file system or a layer above may return a bare code.
  Status(uint16_t code) : code_(code) {}  // NOLINT(google-explicit-constructor)
  // A failure with its account; the account's code is the Status's. A
  // Failure with code 0 makes an ok Status and is dropped.
  // A result of `code` with its account (whose own code may say what the
  // step that failed first gave). A call that did what it could but less
  // than asked (a write cut short by a full disk) is ok and may still carry
  // the account of why.
  Status(uint16_t code, Failure f) : code_(code), failure_(std::make_shared<const Failure>(std::move(f))) {}
  explicit Status(Failure f) : Status(f.code, std::move(f)) {}

  uint16_t code() const { return code_; }
  bool ok() const { return code_ == 0; }
  // The account of the failure, or null (ok, or a failure told only by code).
  const Failure* failure() const { return failure_.get(); }
  // FailureText of the account, or empty.
  std::string Text() const { return failure_ ? FailureText(*failure_) : std::string(); }

 private:
  uint16_t code_ = 0;
  std::shared_ptr<const Failure> failure_;
};

// The first failure with an account among those an operation met: the later
// ones are usually its consequences (a create that fails because the
// directory could not be made). Kept by whoever runs the operation, and
// started afresh with it.
class FirstAccount {
 public:
  // Keeps `s` when it is the first result with an account since Reset;
  // gives s.code() back, so that a caller may take a code through it.
  uint16_t Keep(const Status& s) {
    if (!first_.failure() && s.failure()) first_ = s;
    return s.code();
  }
  void Reset() { first_ = Status(); }
  const Status& First() const { return first_; }

 private:
  Status first_;
};

}  // namespace quentox::host

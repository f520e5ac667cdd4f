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

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "host/failure.h"

namespace quentox::host {

class Status {
 public:
  Status() = default;
  // Implicit: a file system or a layer above may return a bare code.
  Status(uint16_t code) : code_(code) {}  // NOLINT(google-explicit-constructor)
  // A result of `code` with its account (whose own code may say what the
  // step that failed first gave). A call that did what it could but less
  // than asked (a write cut short by a full disk) is ok and may still carry
  // the account of why.
  Status(uint16_t code, Failure f) : code_(code), account_(new Account{1, std::move(f)}) {}
  explicit Status(Failure f) : Status(f.code, std::move(f)) {}

  Status(const Status& o) noexcept : code_(o.code_), account_(o.account_) { Hold(); }
  Status(Status&& o) noexcept : code_(o.code_), account_(std::exchange(o.account_, nullptr)) {}
  Status& operator=(const Status& o) noexcept {
    if (this != &o) {
      Status copy(o);
      Swap(copy);
    }
    return *this;
  }
  Status& operator=(Status&& o) noexcept {
    if (this != &o) {
      Status taken(std::move(o));
      Swap(taken);
    }
    return *this;
  }
  ~Status() { Drop(); }

  // Makes it ok, dropping the account.
  void Clear() {
    Drop();
    code_ = 0;
  }

  uint16_t code() const { return code_; }
  bool ok() const { return code_ == 0; }
  // The account of the failure, or null (ok, or a failure told only by code).
  const Failure* failure() const { return account_ ? &account_->failure : nullptr; }
  // FailureText of the account, or empty.
  std::string Text() const { return account_ ? FailureText(account_->failure) : std::string(); }

 private:
  // Shared by the copies, counted by hand: no virtual call on the way (a
  // host out of file descriptors still copies and drops its failures).
  struct Account {
    std::atomic<uint32_t> refs;
    const Failure failure;
  };
  void Hold() {
    if (account_) account_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Drop() {
    if (account_ && account_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete account_;
    account_ = nullptr;
  }
  void Swap(Status& o) noexcept {
    std::swap(code_, o.code_);
    std::swap(account_, o.account_);
  }

  uint16_t code_ = 0;
  Account* account_ = nullptr;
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

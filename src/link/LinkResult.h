#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace veltrane {

// Why an exchange with the target did not give what was asked.
enum class LinkFailure {
  Timeout,         // fewer bytes arrived than the reply owes before the read's inactivity limit
  NoAnchor,        // the bytes arrived but the reply's anchor (echo, end byte) is not among them
  DeviceNotOpen,   // no bridge is open: never opened, closed, or lost
  CountRefused,    // a count larger than the exchange buffer, asked for or announced by the target
  Cancelled,       // the user stopped a long transfer
  TooManyRecords,  // a list went on past the most records it can hold
  ShortData,       // the whole reply arrived but its data gave fewer bytes than asked
  NotHexDigit,     // a digit of the reply's data or of a hex field is no hex digit
};

// A failed exchange and what is known about it.
class LinkError {
 public:
  static LinkError Timeout(size_t received, size_t expected, int inactivityMs) {
    LinkError e(LinkFailure::Timeout);
    e.received_ = received;
    e.expected_ = expected;
    e.waitedMs_ = inactivityMs;
    return e;
  }
  // A read that ended short because the line went away (an unplug, a
  // connection the far end closed) `afterMs` after it began.
  static LinkError LineGone(size_t received, size_t expected, int afterMs) {
    LinkError e = Timeout(received, expected, afterMs);
    e.lineGone_ = true;
    return e;
  }
  static LinkError NoAnchor() { return LinkError(LinkFailure::NoAnchor); }
  static LinkError DeviceNotOpen() { return LinkError(LinkFailure::DeviceNotOpen); }
  static LinkError CountRefused(uint64_t count) {
    LinkError e(LinkFailure::CountRefused);
    e.refused_ = count;
    return e;
  }
  static LinkError Cancelled() { return LinkError(LinkFailure::Cancelled); }
  static LinkError TooManyRecords(size_t limit) {
    LinkError e(LinkFailure::TooManyRecords);
    e.refused_ = limit;
    return e;
  }

  static LinkError ShortData(size_t produced, size_t expected) {
    LinkError e(LinkFailure::ShortData);
    e.received_ = produced;
    e.expected_ = expected;
    return e;
  }
  // position: the offending character's place in the reply, counted from 1.
  static LinkError NotHexDigit(size_t position) {
    LinkError e(LinkFailure::NotHexDigit);
    e.position_ = position;
    return e;
  }

  LinkFailure kind() const { return kind_; }
  // Timeout: bytes that arrived, bytes the reply owed, and the inactivity
  // limit after which the read ended. ShortData: bytes the data gave, bytes asked.
  size_t received() const { return received_; }
  size_t expected() const { return expected_; }
  int waitedMs() const { return waitedMs_; }
  // Timeout: the read ended early because the line went away; waitedMs is
  // then how long it had waited.
  bool lineGone() const { return lineGone_; }
  // CountRefused: the count that was refused; TooManyRecords: the most records allowed.
  uint64_t refusedCount() const { return refused_; }
  // NotHexDigit: where in the reply, counted from 1.
  size_t position() const { return position_; }
  // A WO's error code as the target's transfer reports it: 1 when the
  // request's echo did not come, 2 when the data's acknowledgement did not.
  uint8_t transferErrorCode() const { return transferErrorCode_; }
  LinkError WithTransferErrorCode(uint8_t code) const {
    LinkError e = *this;
    e.transferErrorCode_ = code;
    return e;
  }

  // A short English text for the status bar or a message.
  std::string Describe() const {
    switch (kind_) {
      case LinkFailure::Timeout:
        return "read failed: " + std::to_string(received_) + " of " + std::to_string(expected_) + " bytes " +
               (lineGone_ ? "before the line went away after " : "in ") + std::to_string(waitedMs_) + " ms";
      case LinkFailure::NoAnchor:
        return "reply without its anchor";
      case LinkFailure::DeviceNotOpen:
        return "device not open";
      case LinkFailure::CountRefused:
        return "count refused: " + std::to_string(refused_) + " bytes";
      case LinkFailure::Cancelled:
        return "cancelled";
      case LinkFailure::TooManyRecords:
        return "list refused: more than " + std::to_string(refused_) + " records";
      case LinkFailure::ShortData:
        return "data short: " + std::to_string(received_) + " of " + std::to_string(expected_) + " bytes";
      case LinkFailure::NotHexDigit:
        return "not a hex digit at byte " + std::to_string(position_) + " of the reply";
    }
    return "link failure";
  }

  bool operator==(const LinkError&) const = default;

 private:
  explicit LinkError(LinkFailure kind) : kind_(kind) {}

  LinkFailure kind_;
  size_t received_ = 0;
  size_t expected_ = 0;
  int waitedMs_ = 0;
  bool lineGone_ = false;
  uint64_t refused_ = 0;
  size_t position_ = 0;
  uint8_t transferErrorCode_ = 0;
};

// The result of an exchange: a value, or the LinkError that says why there is
// none. Converts to true on success.
template <typename T>
class LinkResult {
 public:
  LinkResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  LinkResult(LinkError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  bool has_value() const { return ok(); }
  explicit operator bool() const { return ok(); }

  // Only on success.
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

  // Only on failure.
  const LinkError& error() const { return std::get<1>(state_); }

  // A failed result equals no value.
  friend bool operator==(const LinkResult& result, const T& value) {
    return result.ok() && result.value() == value;
  }

 private:
  std::variant<T, LinkError> state_;
};

template <>
class LinkResult<void> {
 public:
  LinkResult() = default;
  LinkResult(LinkError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Only on failure.
  const LinkError& error() const { return error_; }

 private:
  LinkError error_ = LinkError::DeviceNotOpen();
  bool failed_ = false;
};

// A call that gives no value: success, or why not.
using LinkStatus = LinkResult<void>;

// The transfer error code a WO leaves: 0 after success, else its error's code.
inline uint8_t TransferErrorCode(const LinkStatus& status) {
  return status ? 0 : status.error().transferErrorCode();
}

}  // namespace veltrane

#pragma once
// What a step that can fail hands back: nothing when it succeeded, else the
// failure's text. A plain std::optional<std::string> reads the same as "a
// value that may be absent", and dropping it compiles without a word; this
// type is [[nodiscard]], so a call that ignores a failure has to say so.
#include <optional>
#include <string>
#include <utility>

namespace installer {

class [[nodiscard]] Failure {
  public:
    // No failure.
    Failure() noexcept = default;
    Failure(std::nullopt_t) noexcept {}
    // A failure with this text.
    Failure(std::string text) : text_(std::move(text)) {}
    Failure(const char* text) : text_(text) {}
    // From a library call that answers its failure text or nothing.
    explicit Failure(std::optional<std::string> text) noexcept : text_(std::move(text)) {}

    bool ok() const noexcept { return !text_.has_value(); }
    // True when the step failed: `if (auto failure = step()) report(failure.text());`
    explicit operator bool() const noexcept { return text_.has_value(); }

    // The failure's text; only for a failure (throws std::bad_optional_access
    // otherwise, as reading an empty optional would).
    const std::string& text() const& { return text_.value(); }
    std::string text() && { return std::move(text_).value(); }

    // The text, or nothing when the step succeeded.
    const std::optional<std::string>& text_if_failed() const noexcept { return text_; }

    // `failure == std::nullopt` (no failure) and `failure == "text"`.
    friend bool operator==(const Failure& a, std::nullopt_t) noexcept { return a.ok(); }
    friend bool operator==(const Failure& a, const std::optional<std::string>& text) {
        return a.text_ == text;
    }

    // Test output (GoogleTest prints through it) without pulling <ostream> in.
    template <class Stream>
    friend Stream& operator<<(Stream& out, const Failure& failure) {
        if (failure.text_)
            out << "failure \"" << *failure.text_ << '"';
        else
            out << "no failure";
        return out;
    }

  private:
    std::optional<std::string> text_;
};

}  // namespace installer

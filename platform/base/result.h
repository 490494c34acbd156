/*
 * Carries either a success value or an error message out of a function. The general template keeps
 * both in one variant, while the void specialisation needs only a flag and a message. Callers test
 * ok() first, because asking for the side that is not held aborts the process.
 */
#pragma once
// Result<T>: a value or an error text. Failures are values in this codebase;
// nothing throws across a module boundary.
//
//   base::Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return base::Error{r.error().message};
//   use(*r);

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain T or an Error.
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { check(); return std::get<0>(m_v); }
    const T& value() const& { check(); return std::get<0>(m_v); }
    T&& value() && { check(); return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    // std::move selects the && overload of value(), so a temporary's content can be moved out, not
    // copied.
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        if (ok()) std::abort();
        return std::get<1>(m_v);
    }

private:
    void check() const {
        if (!ok()) std::abort();
    }
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-made object means success; success() relies on that.
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (!m_failed) std::abort();
        return m_error;
    }

private:
    Error m_error;
    bool m_failed = false;
};

inline Result<void> success() { return {}; }

}  // namespace base

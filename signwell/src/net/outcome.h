#pragma once
// Outcome<T, E>: a value or a typed failure, for the calls whose callers branch
// on the kind of failure (base::Result carries only a text).

#include <cstdlib>
#include <utility>
#include <variant>

namespace signwell {

template <class T, class E>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Outcome(E error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { check(true); return std::get<0>(m_v); }
    const T& value() const& { check(true); return std::get<0>(m_v); }
    T&& value() && { check(true); return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { check(false); return std::get<1>(m_v); }

private:
    void check(bool want_value) const {
        if (ok() != want_value) std::abort();
    }
    std::variant<T, E> m_v;
};

}  // namespace signwell

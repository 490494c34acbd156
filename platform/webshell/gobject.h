#pragma once
// Small owners of GLib resources, so that no code path forgets an unref.
//
//   auto ucm = webshell::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
//   webshell::GErrorHolder error;
//   if (!g_file_get_contents(path, &raw, &len, error.out())) report(error.message());
//   webshell::GCharPtr text(g_strdup("x"));

#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>

namespace webshell {

// One strong reference to a GObject. `adopt` takes over a reference the caller
// already owns (a floating one is sunk first); `retain` adds one to a borrowed object.
template <class T>
class GRef {
public:
    GRef() = default;
    ~GRef() { reset(); }
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    static GRef adopt(T* ptr) {
        GRef r;
        if (ptr && g_object_is_floating(ptr)) g_object_ref_sink(ptr);
        r.m_ptr = ptr;
        return r;
    }
    static GRef retain(T* ptr) {
        GRef r;
        if (ptr) g_object_ref_sink(ptr);
        r.m_ptr = ptr;
        return r;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Gives up ownership without an unref.
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset() {
        if (auto* p = std::exchange(m_ptr, nullptr)) g_object_unref(p);
    }

private:
    T* m_ptr = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
// A g_malloc'd text, freed with g_free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// A GError out-parameter that frees what it received.
class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&m_error); }

    GError** out() {
        g_clear_error(&m_error);
        return &m_error;
    }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    std::string message() const { return m_error && m_error->message ? m_error->message : "unknown error"; }

private:
    GError* m_error = nullptr;
};

}  // namespace webshell

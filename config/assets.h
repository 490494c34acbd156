#pragma once
// The pages built into the program: a read-only table from an absolute path
// to the page's Brotli-compressed bytes. Pages are decompressed only when
// served; a path that the table lacks is answered with "/index.html".
//
//   config::AssetTable table = config::AssetTable::generated();
//   auto page = table.serve("/index.html");   // decompressed bytes and MIME type
//   table.entry("/missing");                   // none: lookup is by the exact path

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace config {

struct AssetEntry {
    std::string_view path;                 // absolute, "/index.html"
    std::string_view mime_type;
    std::span<const unsigned char> packed;  // Brotli form
    size_t plain_size = 0;
};

struct ServedAsset {
    std::string bytes;
    std::string mime_type;
};

class AssetTable {
public:
    // The table compiled from the frontend directory.
    static AssetTable generated();

    // The entry stored under exactly `path`, or none.
    const AssetEntry* entry(std::string_view path) const;

    // The page for `path` decompressed; an unknown path gives "/index.html".
    // Fails only when the stored bytes do not decompress to their recorded size.
    base::Result<ServedAsset> serve(std::string_view path) const;

    std::span<const AssetEntry> entries() const { return m_entries; }

    // No page carries a content security policy, so there are no hashes.
    bool has_csp_hashes() const { return false; }

private:
    explicit AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}
    std::span<const AssetEntry> m_entries;
};

// Brotli decompression of `packed`, which must give exactly `plain_size` bytes.
base::Result<std::string> brotli_decompress(std::span<const unsigned char> packed, size_t plain_size);

}  // namespace config

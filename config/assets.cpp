#include "config/assets.h"

#include <brotli/decode.h>

namespace config {

namespace generated {
extern const unsigned char index_html[];
extern const std::size_t index_html_size;
extern const std::size_t index_html_plain_size;
}  // namespace generated

namespace {

constexpr std::string_view kIndexPath = "/index.html";

const AssetEntry* table_entries() {
    // Built on first use: the generated sizes are link-time constants.
    static const AssetEntry entries[] = {
        {kIndexPath, "text/html",
         std::span<const unsigned char>(generated::index_html, generated::index_html_size),
         generated::index_html_plain_size},
    };
    return entries;
}

constexpr size_t kEntryCount = 1;

}  // namespace

AssetTable AssetTable::generated() { return AssetTable(std::span<const AssetEntry>(table_entries(), kEntryCount)); }

const AssetEntry* AssetTable::entry(std::string_view path) const {
    for (const AssetEntry& e : m_entries)
        if (e.path == path) return &e;
    return nullptr;
}

base::Result<ServedAsset> AssetTable::serve(std::string_view path) const {
    const AssetEntry* e = entry(path);
    if (!e) e = entry(kIndexPath);
    if (!e) return base::Error{"no page for " + std::string(path)};
    auto bytes = brotli_decompress(e->packed, e->plain_size);
    if (!bytes) return bytes.error();
    return ServedAsset{std::move(*bytes), std::string(e->mime_type)};
}

base::Result<std::string> brotli_decompress(std::span<const unsigned char> packed, size_t plain_size) {
    // One byte of slack: a stream that decodes to more than recorded is caught
    // as a size mismatch instead of being cut short silently.
    std::string out(plain_size + 1, '\0');
    size_t decoded = out.size();
    BrotliDecoderResult r = BrotliDecoderDecompress(packed.size(), packed.data(), &decoded,
                                                    reinterpret_cast<uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return base::Error{"embedded page does not decompress"};
    if (decoded != plain_size) return base::Error{"embedded page has the wrong size"};
    out.resize(decoded);
    return out;
}

}  // namespace config

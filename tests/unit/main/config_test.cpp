#include <gtest/gtest.h>

#include <string>

#include "config/assets.h"
#include "config/icon.h"
#include "config/package.h"

namespace {

TEST(SemVer, ParsesValidVersions) {
    struct Case {
        const char* text;
        config::SemVer expected;
    };
    const Case cases[] = {
        {"1.0.0", {1, 0, 0, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
        {"1.2.3-0.x-y", {1, 2, 3, "0.x-y", ""}},
        {"1.2.3+build.05", {1, 2, 3, "", "build.05"}},
        {"1.2.3-rc-1+meta-x.7", {1, 2, 3, "rc-1", "meta-x.7"}},
        {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = config::parse_semver(c.text);
        ASSERT_TRUE(v.ok()) << v.error().message;
        EXPECT_EQ(*v, c.expected);
        EXPECT_EQ(v->text(), c.text);
    }
}

TEST(SemVer, RejectsInvalidVersions) {
    for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1..0", "a.b.c", "1.0.x", "-1.0.0",
                             "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-al!pha", "1.0.0+b_d", " 1.0.0",
                             "1.0.0 ", "18446744073709551616.0.0", "1.0.0-a+b+c"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(config::parse_semver(text).ok());
    }
}

TEST(PackageFacts, FixedValues) {
    config::AppConfig cfg = config::app_config();
    EXPECT_EQ(cfg.product_name, "Tavro-marblecove");
    EXPECT_EQ(cfg.identifier, "io.tavro.desktop.marblecove");
    EXPECT_EQ(cfg.version, "1.0.0");
    EXPECT_FALSE(cfg.content_security_policy.has_value());
    EXPECT_FALSE(cfg.freeze_prototype);
    EXPECT_TRUE(cfg.global_page_api);
    config::PackageMeta meta = config::package_meta();
    EXPECT_EQ(meta.name, cfg.product_name);
    EXPECT_EQ(meta.version, (config::SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(meta.description, "Tavro desktop standalone \xe2\x80\x94 marblecove");
    EXPECT_EQ(meta.description.size(), 39u);
    EXPECT_EQ(meta.code_name, "tavro_marblecove");
}

TEST(AssetTable, ServesTheEmbeddedPageDecompressed) {
    config::AssetTable table = config::AssetTable::generated();
    ASSERT_EQ(table.entries().size(), 1u);
    const config::AssetEntry* entry = table.entry("/index.html");
    ASSERT_NE(entry, nullptr);
    EXPECT_LT(entry->packed.size(), 472u);  // stored compressed

    auto page = table.serve("/index.html");
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(page->mime_type, "text/html");
    ASSERT_EQ(page->bytes.size(), 472u);
    EXPECT_TRUE(page->bytes.starts_with("<!doctype html>\n<!--\n"));
    EXPECT_TRUE(page->bytes.ends_with("-->\n<html><body></body></html>\n"));
    size_t lines = 0;
    for (char c : page->bytes) lines += c == '\n';
    EXPECT_EQ(lines, 10u);
    // An empty page: no script, no style.
    EXPECT_EQ(page->bytes.find("<script"), std::string::npos);
    EXPECT_EQ(page->bytes.find("<style"), std::string::npos);
    EXPECT_FALSE(table.has_csp_hashes());
}

TEST(AssetTable, LookupIsExactAndUnknownPathsGetTheIndex) {
    config::AssetTable table = config::AssetTable::generated();
    for (const char* path : {"index.html", "/INDEX.HTML", "/index.html/", "/", "/missing.js", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(table.entry(path), nullptr);
        auto page = table.serve(path);
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->bytes, table.serve("/index.html")->bytes);
    }
}

TEST(AssetTable, CorruptOrMissizedDataFails) {
    const config::AssetEntry* entry = config::AssetTable::generated().entry("/index.html");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(config::brotli_decompress(entry->packed, entry->plain_size - 1).ok());
    EXPECT_FALSE(config::brotli_decompress(entry->packed, entry->plain_size + 1).ok());
    EXPECT_FALSE(config::brotli_decompress(entry->packed.first(entry->packed.size() / 2), entry->plain_size).ok());
}

TEST(DefaultWindowIcon, RoundedOpaqueSquareWithTransparentCorners) {
    const config::DefaultWindowIcon& icon = config::default_window_icon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto alpha = [&](int x, int y) { return icon.rgba[static_cast<size_t>(y * 32 + x) * 4 + 3]; };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 1}, {30, 30}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(alpha(x, y), 0);
    }
    // The rim is partly transparent, the inside opaque.
    EXPECT_GT(alpha(16, 0), 0);
    EXPECT_LT(alpha(16, 0), 255);
    EXPECT_GT(alpha(0, 16), 0);
    EXPECT_LT(alpha(0, 16), 255);
    for (auto [x, y] : {std::pair{16, 16}, {8, 8}, {16, 2}, {2, 16}, {23, 23}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(alpha(x, y), 255);
    }
    // Deep violet at the edge, a light emblem in the middle.
    const uint8_t* edge = &icon.rgba[(16 * 32 + 3) * 4];
    EXPECT_GT(edge[2], edge[1]);
    EXPECT_LT(edge[0] + edge[1] + edge[2], 3 * 128);
    const uint8_t* centre = &icon.rgba[(12 * 32 + 16) * 4];
    EXPECT_GT(centre[0] + centre[1] + centre[2], 3 * 200);
}

}  // namespace

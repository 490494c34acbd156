#include "config/context.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"

namespace {

// The context as the window shell receives it.
class WebshellContext : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_ctx = new webshell::Context(config::webshell_context(config::generated_context(config::AssetTable::generated())));
    }
    static void TearDownTestSuite() {
        delete s_ctx;
        s_ctx = nullptr;
    }
    static webshell::Context* s_ctx;
};

webshell::Context* WebshellContext::s_ctx = nullptr;

TEST_F(WebshellContext, Identity) {
    EXPECT_EQ(s_ctx->identifier, "io.tavro.desktop.marblecove");
    EXPECT_EQ(s_ctx->name, "Tavro-marblecove");
    EXPECT_EQ(s_ctx->version, "1.0.0");
    EXPECT_EQ(s_ctx->default_icon_size, 32);
    EXPECT_EQ(s_ctx->default_icon_rgba.size(), 4096u);
    ASSERT_EQ(s_ctx->global_api_scripts.size(), 1u);
    EXPECT_EQ(s_ctx->global_api_scripts[0], webshell::page_api_script());
}

TEST_F(WebshellContext, AssetSourceServesTheIndexForEveryPath) {
    ASSERT_TRUE(s_ctx->assets);
    auto index = s_ctx->assets("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->bytes.size(), 472u);
    EXPECT_EQ(index->mime_type, "text/html");
    auto other = s_ctx->assets("/app.js");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->bytes, index->bytes);
}

TEST_F(WebshellContext, GrantCheckAdaptsTheCallerOrigin) {
    ASSERT_TRUE(s_ctx->grants);
    const std::string panel = settings::kPanelOrigin;
    const std::string domain = settings::kEcosystemDomain;
    struct Case {
        std::string name;
        const char* key;
        const char* window;
        webshell::CallOrigin origin;
        bool allowed;
    };
    const Case cases[] = {
        {"local page in main", "tavro_window_ctl", "main", {true, ""}, true},
        {"local page in tavro-game", "tavro_window_ctl", "tavro-game", {true, ""}, false},
        {"panel origin in main", "tavro_window_ctl", "main", {false, panel}, true},
        {"panel page address in main", "plugin:event|listen", "main", {false, panel + "/app/marblecove?x=1"}, true},
        {"panel origin in a battle window", "tts_speak", "tavro-battle-2", {false, panel}, true},
        {"panel origin in tavro-game", "plugin:event|listen", "tavro-game", {false, panel}, false},
        {"label differing in case", "tts_speak", "Main", {false, panel}, false},
        {"sub-domain of the ecosystem", "tts_speak", "main", {false, "https://a.b." + domain}, true},
        {"the bare ecosystem domain", "tts_speak", "main", {false, "https://" + domain}, false},
        {"panel host over http", "tts_speak", "main", {false, "http://" + std::string(settings::kPanelHost)}, false},
        {"remote address that does not parse", "tts_speak", "main", {false, "https://"}, false},
        {"empty remote address", "tts_speak", "main", {false, ""}, false},
        {"key not in the table", "no_such_command", "main", {false, panel}, false},
        {"built-in command not granted", "plugin:window|set_size", "main", {false, panel}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s_ctx->grants(c.key, c.window, c.window, c.origin), c.allowed);
    }
}

}  // namespace

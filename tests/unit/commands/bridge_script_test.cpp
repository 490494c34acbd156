#include "scripts/desktop_bridge.h"

#include <jsc/jsc.h>

#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "platform/base/text.h"

namespace {

// The embedded text is what the web view will run: it must be a valid
// script for the engine, and must trust exactly the domain of this build.
TEST(BridgeScript, IsValidScriptWithDomainFilledIn) {
    std::string_view script = scripts::desktop_bridge_script();
    ASSERT_FALSE(script.empty());
    EXPECT_TRUE(base::is_valid_utf8(script));
    EXPECT_EQ(script.find("@ECOSYSTEM_DOMAIN@"), std::string_view::npos);
    EXPECT_NE(script.find(std::string("\"") + settings::kEcosystemDomain + "\""), std::string_view::npos);

    JSCContext* ctx = jsc_context_new();
    JSCException* exception = nullptr;
    JSCCheckSyntaxResult result = jsc_context_check_syntax(ctx, script.data(), static_cast<gssize>(script.size()),
                                                           JSC_CHECK_SYNTAX_MODE_SCRIPT, "desktop_bridge.js", 1,
                                                           &exception);
    std::string message;
    if (exception) {
        char* report = jsc_exception_report(exception);
        message = report ? report : "";
        g_free(report);
    }
    EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS) << message;
    if (exception) g_object_unref(exception);
    g_object_unref(ctx);
}

}  // namespace

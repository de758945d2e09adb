#include "framework/reason_phrase.h"

#include <gtest/gtest.h>

namespace wrenholm {
namespace {

TEST(ReasonPhrase, NamesTheStatusesTheAdaptersAnswerWith) {
    const struct {
        int status;
        std::string_view phrase;
    } cases[] = {
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {304, "Not Modified"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {413, "Content Too Large"},
        {500, "Internal Server Error"},
        {504, "Gateway Timeout"},
        {299, ""},
        {0, ""},
        {-404, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
}  // namespace wrenholm

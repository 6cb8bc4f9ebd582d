// The media type of an attachment by its extension.
#include <gtest/gtest.h>

#include <set>

#include "attach/ContentType.h"
#include "attach/ContentTypeTable.h"

namespace tolvane {
namespace {

TEST(ContentTypeTable, Holds255ExtensionsOnceEachAnd185Types) {
    std::set<std::string_view> extensions, types;
    std::size_t rows = 0;
    for (const auto& row : ContentTypeTable()) {
        types.insert(row.type);
        for (const auto extension : row.extensions) {
            ++rows;
            extensions.insert(extension);
            EXPECT_EQ(extension.front(), '.');
        }
    }
    EXPECT_EQ(rows, 255u);
    EXPECT_EQ(extensions.size(), 255u);
    EXPECT_EQ(types.size(), 185u);
}

TEST(ContentType, ByLastExtensionWithFallbacks) {
    const std::vector<std::pair<std::string, std::string>> cases{{"logo.gif", "image/gif;"},
                                                                 {"logo.GiF", "image/gif;"},
                                                                 {"LOGO.GIF", "image/gif;"},
                                                                 {"backup.tar.gz", "application/x-gzip;"},
                                                                 {"README", "application/octet-stream;"},
                                                                 {"name.", "application/octet-stream;"},
                                                                 {"data.xyz", "application/x-xyz;"},
                                                                 {"DATA.XyZ", "application/x-xyz;"},
                                                                 {".profile", "application/x-profile;"},
                                                                 {"run.exe", "application/octet-stream;"},
                                                                 {"run.BAT", "application/octet-stream;"},
                                                                 {"x.com", "application/octet-stream;"},
                                                                 {"x.uu", "application/octet-stream;"},
                                                                 {"x.bin", "application/x-macbinary;"},
                                                                 {"main.c++", "text/plain;"},
                                                                 {"scene.3dmf", "x-world/x-3dmf;"},
                                                                 {"a.doc", "application/msword;"},
                                                                 {"a.pdf", "application/pdf;"},
                                                                 {"a.b c", "application/x-b c;"},
                                                                 {"a.x ", "application/x-x ;"},
                                                                 {"a. ", "application/octet-stream;"},
                                                                 {"", "application/octet-stream;"}};
    for (const auto& [name, type] : cases) EXPECT_EQ(GetContentType(name), type) << name;
}

}  // namespace
}  // namespace tolvane

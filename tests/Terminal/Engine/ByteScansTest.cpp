#include "Terminal/Engine/ByteScans.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte value in every place of a run that is longer than one block of 16, also in the
// scalar rest after the last whole block: a run of text ends at a C0 control or DEL and at
// nothing else, the bytes beyond ASCII included.
TEST(ByteScansTest, NextControlStopsAtC0ControlsAndDelOnly)
{
    for (int value = 0; value < 256; ++value) {
        const bool control = value < 0x20 || value == 0x7F;
        for (std::size_t at : {0u, 5u, 15u, 16u, 31u, 34u}) {
            std::string text(36, 'a');
            text[at] = char(value);
            const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
            ASSERT_EQ(ByteScans::nextControl(bytes, 0, text.size()), control ? at : text.size())
                << "byte " << value << " at " << at;
            // From inside the run, and with the end before the byte.
            ASSERT_EQ(ByteScans::nextControl(bytes, at > 0 ? 1 : 0, at), at);
        }
    }
}

} // namespace

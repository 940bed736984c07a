// FFmpeg's own log lines never reach a host's standard error: a host of the C
// interface converting an MJPEG AVI (whose frames FFmpeg calls a deprecated
// pixel format) and probing a file that is no movie prints only its own line.
#include "SoundTestUtil.h"

namespace {

class CodecLogTest : public PeltaTest {};

TEST_F(CodecLogTest, AHostSeesNoLineOfFfmpegs) {
    const std::string movie = Path("clip.avi");
    ToolResult r = RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mjpeg '" +
                           movie + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // Bytes that start like an MPEG stream but are none.
    const std::string fake = MakeFile("fake.mpg", std::string("\x00\x00\x01\xba", 4) + std::string(3000, '\x47'));
    for (const std::string& source : {movie, fake}) {
        SCOPED_TRACE(source);
        r = RunTool(std::string(PELTA_QUICK_HOST) + " '" + Path("out.avi") + "' '" + source + "' ''");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.rfind("code=", 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

// A host that set its own handler before loading the library gets it back
// when the library is unloaded: the library's handler stands in only while it
// is loaded.
TEST_F(CodecLogTest, AHostsOwnHandlerIsGivenBackAtUnload) {
    const std::string fake = MakeFile("fake.mpg", std::string("\x00\x00\x01\xba", 4) + std::string(3000, '\x47'));
    // The leak checker cannot walk the thread-local memory an unloaded library
    // leaves behind; the host runs without it.
    ToolResult r = RunTool(std::string("ASAN_OPTIONS=detect_leaks=0 ") + PELTA_LOG_HOST + " '" + PELTA_LIBRARY_FILE +
                           "' '" + fake + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "loaded=0 unloaded=1\n");
}

}  // namespace

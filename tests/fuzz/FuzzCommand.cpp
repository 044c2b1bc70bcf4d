// Fuzz target: the input is a command text as the connector receives it, and
// a reply or a number as either side reads it.
#include <cstdint>
#include <string>

#include "CommandText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = FuzzBytes(data, size);

    const px::ConnectorCommand cmd = px::CutCommand(text);
    if (cmd.kind == px::ConnectorCommand::Kind::ByteRange || cmd.kind == px::ConnectorCommand::Kind::CameraPhoto) {
        FUZZ_CHECK(cmd.localPath.find('\\') == std::string::npos);
        // The calls take C strings: a NUL would make a path name another file.
        FUZZ_CHECK(cmd.devicePath.find('\0') == std::string::npos && cmd.localPath.find('\0') == std::string::npos);
        FUZZ_CHECK(cmd.offset < (1u << 31) && cmd.size < (1u << 31));
    }
    // A command the main program would join from these fields cuts back into them.
    if (cmd.kind == px::ConnectorCommand::Kind::ByteRange && !px::HoldsMarker(cmd.devicePath) &&
        !px::HoldsMarker(cmd.localPath)) {
        const auto joined = px::JoinCommand(px::KindByteRange,
                                            px::ByteRangeCommand(cmd.devicePath, static_cast<std::int32_t>(cmd.offset),
                                                                 static_cast<std::int32_t>(cmd.size)),
                                            cmd.localPath);
        FUZZ_CHECK(joined);
        const px::ConnectorCommand again = px::CutCommand(*joined);
        FUZZ_CHECK(again.kind == cmd.kind && again.devicePath == cmd.devicePath && again.localPath == cmd.localPath &&
                   again.offset == cmd.offset && again.size == cmd.size);
    }

    if (const auto number = px::strtoint(text)) {
        FUZZ_CHECK(*number < (1u << 31));
        FUZZ_CHECK(std::to_string(*number).size() <= text.size());
    }
    return 0;
}

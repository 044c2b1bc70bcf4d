// Fuzz target: the input is the update service's answer body.
#include <cstdint>

#include "FuzzSupport.h"
#include "UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = FuzzBytes(data, size);
    if (const auto answer = ParseUpdateAnswer(body)) {
        // Only web addresses ever reach the browser.
        FUZZ_CHECK(answer->SiteTarget.empty() || IsWebAddress(answer->SiteTarget));
        FUZZ_CHECK(answer->Download.empty() || IsWebAddress(answer->Download));
        FUZZ_CHECK(answer->SiteTarget.size() <= body.size() && answer->PanelText.size() <= body.size());
    }
    return 0;
}

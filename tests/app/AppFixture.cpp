#include "AppFixture.h"

namespace app_testing {

std::string Section(int index, const std::string& name, int32_t defaultPort,
                    const std::string& host, int32_t mappedPort, bool enabled) {
    return "[" + std::to_string(index) + "]\r\nItemName=" + name +
           "\r\nDefaultPort=" + std::to_string(defaultPort) + "\r\nMappedHost=" + host +
           "\r\nMappedPort=" + std::to_string(mappedPort) + "\r\nEnabled=" + (enabled ? "1" : "0") +
           "\r\n\r\n";
}

TMapItem* RecordOf(TListItem* row) {
    return static_cast<TMapItem*>(row->Data());
}

uint16_t ListeningPort(TListItem* row) {
    return static_cast<uint16_t>(RecordOf(row)->Server->BoundPort());
}

TMainForm& WindowTest::Open(const std::string& content) {
    WriteBytes(path, content);
    form = std::make_unique<TMainForm>(desktop_testing::Application(), path);
    return *form;
}

} // namespace app_testing

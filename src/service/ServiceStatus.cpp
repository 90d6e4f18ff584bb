#include "service/ServiceStatus.h"

#include <sstream>

namespace {

const char* const kCountWord = "mappings ";

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'n':
            out.push_back('\n');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::optional<TMappingState> readLine(const std::string& line) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() != 4 || (fields[0] != "active" && fields[0] != "down"))
        return std::nullopt;
    std::optional<std::string> endpoint = unescaped(fields[1]);
    std::optional<std::string> name = unescaped(fields[2]);
    std::optional<std::string> failure = unescaped(fields[3]);
    if (!endpoint || !name || !failure)
        return std::nullopt;
    return TMappingState{std::move(*endpoint), std::move(*name), fields[0] == "active",
                         std::move(*failure)};
}

} // namespace

std::string MappingEndpoint(const TMapItem& item) {
    return ReadMappingSettings(item).Settings.Endpoint;
}

std::string StatusText(const std::vector<TMappingState>& states) {
    std::string text = kCountWord + std::to_string(states.size()) + "\n";
    for (const TMappingState& state : states) {
        text.append(state.Active ? "active" : "down").append("\t").append(escaped(state.Endpoint));
        text.append("\t").append(escaped(state.Name));
        text.append("\t").append(escaped(state.Failure)).append("\n");
    }
    return text;
}

std::optional<std::vector<TMappingState>> ReadStatusText(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.rfind(kCountWord, 0) != 0)
        return std::nullopt;
    const std::string count = line.substr(std::string(kCountWord).size());
    if (count.empty() || count.size() > 6 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::vector<TMappingState> states;
    for (size_t i = std::stoul(count); i > 0; --i) {
        if (!std::getline(in, line) || in.eof())
            return std::nullopt; // every line ends with its line end
        std::optional<TMappingState> state = readLine(line);
        if (!state)
            return std::nullopt;
        states.push_back(std::move(*state));
    }
    if (in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return states;
}

std::vector<int> PairMappings(const std::vector<TMappingKey>& wanted,
                              const std::vector<TMappingKey>& there) {
    std::vector<int> partner(wanted.size(), -1);
    std::vector<bool> taken(there.size(), false);
    for (const bool byName : {true, false}) {
        for (size_t w = 0; w < wanted.size(); ++w) {
            for (size_t t = 0; t < there.size() && partner[w] < 0; ++t) {
                if (taken[t] || there[t].Endpoint != wanted[w].Endpoint ||
                    (byName && there[t].Name != wanted[w].Name))
                    continue;
                partner[w] = static_cast<int>(t);
                taken[t] = true;
            }
        }
    }
    return partner;
}

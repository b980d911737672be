#include "JsonDuplicateKeys.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace {

struct TContainer {
    bool Object = false;
    std::unordered_set<std::string> Keys;
    std::size_t Index = 0;      // arrays: the element being read
    bool ExpectKey = false;     // objects: the next string is a key
    std::string LastKey;        // objects: the key of the value being read
};

// The end of the string token starting at the quote `at` (one past its closing
// quote), or npos when the text ends first.
std::size_t StringEnd(std::string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The key a string token stands for: escapes such as \u0061 name the same key as "a".
std::string KeyOf(std::string_view token)
{
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos)
        return std::string(inner);
    QByteArray wrapped = "[";
    wrapped.append(token.data(), static_cast<qsizetype>(token.size()));
    wrapped.append(']');
    return QJsonDocument::fromJson(wrapped).array().at(0).toString().toStdString();
}

// The path of the value being read in the innermost container, built only when
// it is needed: kept per level, paths would grow with the depth at every level.
std::string PathOf(const std::vector<TContainer>& open)
{
    std::string path;
    for (const TContainer& level : open) {
        if (!level.Object)
            path += "[" + std::to_string(level.Index) + "]";
        else
            path += (path.empty() ? "" : ".") + level.LastKey;
    }
    return path;
}

} // namespace

std::optional<std::string> FindDuplicateJsonKey(std::string_view json)
{
    std::vector<TContainer> open;
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            TContainer container;
            container.Object = c == '{';
            container.ExpectKey = container.Object;
            open.push_back(std::move(container));
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
            ++i;
        } else if (c == ',') {
            if (!open.empty()) {
                ++open.back().Index;
                open.back().ExpectKey = open.back().Object;
            }
            ++i;
        } else if (c == '"') {
            const std::size_t end = StringEnd(json, i);
            if (end == std::string_view::npos)
                return std::nullopt;
            if (!open.empty() && open.back().Object && open.back().ExpectKey) {
                TContainer& object = open.back();
                object.LastKey = KeyOf(json.substr(i, end - i));
                object.ExpectKey = false;
                if (!object.Keys.insert(object.LastKey).second)
                    return PathOf(open);
            }
            i = end;
        } else {
            ++i;  // white space, ':', numbers, true, false, null
        }
    }
    return std::nullopt;
}

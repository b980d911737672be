#pragma once
// Qt's JSON parser keeps the last of two equal keys in one object and drops the
// other without a word; a configuration whose "comment" is given twice would lose
// one of them unseen. This scan finds such keys in the text itself.

#include <optional>
#include <string>
#include <string_view>

// The place of the first key given twice in one object, as a path such as
// "outputs[1].camera", or nullopt when there is none. Meant for text that has
// parsed as JSON; on any other text it ends safely, with a result of no meaning.
// Works without recursion, so nesting depth costs heap, not stack.
std::optional<std::string> FindDuplicateJsonKey(std::string_view json);

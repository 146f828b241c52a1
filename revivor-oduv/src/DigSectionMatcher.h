#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// Searches a dig text with the expression that cuts it into sections:
//
//   ;(.*)^;; ->>HEADER<<-(.*?)$.*;; QUESTION SECTION:(.*?)(;; ANSWER SECTION:(.*?))?
//   (;; AUTHORITY SECTION:(.*?))?(;; ADDITIONAL SECTION:(.*?))?(;;.*)
//
// (case-insensitive, dot matching line ends, anchors matching at lines, only
// \n ending a line) and gives its capture groups exactly as a plain search
// of the whole text would, but in time linear in the text. A text it does
// not match may still end in a reply without a question (QUERY: 0), for
// which dig prints no question section: its groups are given then, with
// the question's left empty.
class DigSectionMatcher
{
public:
    static constexpr std::size_t kGroupCount = 11; // group 0 and the ten captures
    using Groups = std::array<std::optional<std::string_view>, kGroupCount>;

    // The groups of the match (views into `text`), or nullopt without one.
    // `validUtf8`: the caller knows the text to be valid UTF-8, so it is
    // not checked again.
    static std::optional<Groups> match(std::string_view text, bool validUtf8 = false);
};

#pragma once
// What the reference manual says: the hand-written descriptions with the parts the member
// tables make put in at their directive lines:
//   @@ member NAME      a member's entry (NAME, or a family such as Resp_n): its heading
//                       and its declarations in each library and class come first, then
//                       the text below
//   @@ index            the table of every member and where it exists
//   @@ flags            the table of the 32 status flags
#include <string>
#include <vector>

namespace fiscal::reference {

// The name under which a member is described: a numbered family member by its family
// ("Resp_12" is "Resp_n").
std::string EntryName(const std::string& name);

// A member's entry: heading and the table of its declarations where it exists.
std::string MemberEntry(const std::string& entry);

// The manual in Markdown. False, with what is wrong in `problems`, when a member of the
// tables has no description, a description names no member or is given twice, or a
// directive is unknown; the manual is made all the same.
bool Manual(const std::string& descriptions, std::string& markdown,
            std::vector<std::string>& problems);

}  // namespace fiscal::reference

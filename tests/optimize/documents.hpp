// Documents with active content, forms, attachments and images, written object by object.
#pragma once

#include <string>

#include "tests/pdf/fixtures.hpp"

namespace brevane::optimize::testing {

using pdf::testing::Bytes;

// A text string as UTF-16BE with the byte-order mark, written in hexadecimal.
std::string utf16_hex(const std::string& ascii);

// Document JavaScript beside named destinations that the outline and a link use.
Bytes document_script();
// A link that launches a program and one that runs a script.
Bytes launch_and_link_script();
// Formatting scripts on one field, a calculation on another, buttons that submit and import.
Bytes field_actions();
// An open action that runs a script and a page that runs one when opened.
Bytes automatic();
// Attachments. marker: the Keywords carry the program's annotation model naming
// "brevane_img_a1"; own_png: that attachment holds PNG bytes; other: a second, foreign file.
Bytes attachments(bool marker, bool own_png, bool other);
// Three pages of text with a form field, a comment, a link and a bookmark.
Bytes text_document();
// One page showing a smooth colour picture of `side` x `side` pixels over the whole page, stored
// uncompressed; `copies` pages each with their own identical copy of it.
Bytes image_document(int side, int copies);

}  // namespace brevane::optimize::testing

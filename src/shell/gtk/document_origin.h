// The UI process's own account of a document's origin, against which the
// origin a bridge call claims is checked.
#pragma once

#include <string>
#include <string_view>

namespace quenfold::shell::gtk {

// The origin the engine gives a top-level document loaded from `address`:
// the URL's origin, and for a scheme of ours (which the engine treats like
// a network scheme) its scheme, host and port; "null" for one with none.
std::string document_origin_of(std::string_view address);

}  // namespace quenfold::shell::gtk

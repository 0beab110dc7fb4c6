// A build without the viewer script (OVREL_PREVIEW_PAGE=OFF): preview pages
// are refused with kPreviewNoViewer; strips need no script.
#include <string_view>

#include "preview_internal.h"

namespace ovrel::internal {

std::string_view PreviewViewerScript() noexcept { return {}; }

}  // namespace ovrel::internal

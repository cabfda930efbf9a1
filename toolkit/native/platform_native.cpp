// The host build has no windowing back end of its own: unit tests install one with SetBackend.
#include "toolkit/backend.h"
#include "toolkit/sysutils.h"

namespace tk {

Backend& PlatformBackend()
{
    throw Exception("No platform back end in this build: install one with SetBackend");
}

}  // namespace tk

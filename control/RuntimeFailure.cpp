#include <tolvane/smtp/RuntimeFailure.h>

#include <new>

#include <tolvane/smtp/Catalogue.h>

namespace tolvane {

RuntimeFailure CurrentFailure() noexcept {
    using namespace catalogue;
    try {
        throw;
    } catch (const RuntimeFailure& failure) {
        return failure;
    } catch (const std::bad_alloc&) {
        return RuntimeFailure(FailOutOfMemory, std::string(kOutOfMemory));
    } catch (const std::exception& other) {
        return RuntimeFailure(FailUnexpected, other.what());
    } catch (...) {
        return RuntimeFailure(FailUnexpected, std::string(kUnexpected));
    }
}

}  // namespace tolvane

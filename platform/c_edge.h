// The edge of every exported C function. The logic lives in namespaced C++; the exported function
// is a short wrapper:
//
//     extern "C" ORVA_API int ORVAThingSet(const char *name) {
//         return ORVA_C_EDGE(-1, thing::set(name));
//     }
//
// No exception crosses the C interface. An exception that escapes the logic is logged with the
// exported function's name and the wrapper's line, stores the library error code (0x0200 when
// memory ran out, 0x8000 for anything else unexpected) and gives the function's failure result. A
// build without the simulator, run with ORVA_ROOT set, refuses the root (base/root.h): the function
// stores 0x0D00, logs why and gives its failure result.
#pragma once

#include <exception>
#include <new>

#include "base/root.h"
#include "base/status.h"
#include "platform/syslog.h"

namespace orva {

template <class R, class F> R cEdgeAt(const char *function, int line, R onFailure, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        setErrorCode(err::NoMemory);
        ORVA_SYSLOG_ERR("%s(%d): out of memory", function, line);
    } catch (const RootRefused &refused) {
        setErrorCode(err::BadArgument);
        ORVA_SYSLOG_ERR("%s(%d): %s", function, line, refused.what());
    } catch (const std::exception &e) {
        setErrorCode(err::ConversionFailed);
        ORVA_SYSLOG_ERR("%s(%d): unexpected failure: %s", function, line, e.what());
    } catch (...) {
        setErrorCode(err::ConversionFailed);
        ORVA_SYSLOG_ERR("%s(%d): unexpected failure", function, line);
    }
    return onFailure;
}

} // namespace orva

// The body is an expression whose value is the function's result.
#define ORVA_C_EDGE(onFailure, ...)                                                                          \
    ::orva::cEdgeAt(__func__, __LINE__, onFailure, [&]() { return __VA_ARGS__; })

/*
 * Applies local user changes through the user module, handing it the network backup's password
 * setter as a callback so that neither module calls the other directly.
 */
#include "sdk/orvacross/user_reactions.h"

#include "platform/c_edge.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvauser/user_set.h"

namespace orva::cross {

Result<int> userSet(int kind, PORVAUSER requests, int count) {
    return user::userSet(kind, requests, count, netbkp::setServerPassword);
}

} // namespace orva::cross

extern "C" ORVA_API int ORVAUserSet(int kind, PORVAUSER requests, int count) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::cross::userSet(kind, requests, count)));
}

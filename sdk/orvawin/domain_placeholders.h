// Domain accounts as the share list filter reaches them. Placeholder until domain membership is
// built: no name is a domain account, as on a server that is no domain member.
#pragma once

namespace orva::win {

// 2 when name is an account of the server's domain, 1 when not (always here), -1 on failure.
int IsDomainUG(const char *name);

} // namespace orva::win

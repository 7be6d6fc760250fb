#pragma once
// The database clients' environment, settled once at start-up.
//
// libpq reads its environment variables on every connect. Each setting that
// decides where or how a connection goes is given as an explicit keyword
// (see db/postgres/connection.hpp), but a few cannot be overridden so: a
// PGSERVICE naming a service that is not defined fails every connect, and
// no keyword of this libpq can point it elsewhere. Those are removed from
// the process's environment before any thread starts.

namespace ostrafel::platform {

// Removes PGSERVICE, PGSERVICEFILE, PGSYSCONFDIR, PGHOSTADDR (for socket
// folders, which take no address), PGREQUIREPEER, PGSSLCRL, PGSSLCRLDIR,
// PGSSLMAXPROTOCOLVERSION and PGGSSLIB. Call first in main(), while the
// process has one thread.
void settle_client_environment();

}  // namespace ostrafel::platform

// The helper's second use: checking ECDSA P-256 signatures with libcrypto
// (platform/posix/fetch_verify_protocol.h).
#pragma once

namespace quillet::fetch {

// Runs the check of the arguments that follow the verb, writes its answer and
// returns the exit status.
int verify_p256(int argc, char** argv);

}  // namespace quillet::fetch

#include "maintenance/signature.h"

namespace tornel::maintenance {

// The maker's update key. Replace it with the output of
// `openssl pkey -in KEY.pem -pubout` to sign updates with another key.
const char kUpdatePublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAMc2+TeRQs/jABt85Ga7J3zvodzCNQUIJQyqs9cVn8+g=\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace tornel::maintenance

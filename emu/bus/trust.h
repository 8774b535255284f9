// Which CAs a TLS bus connection trusts: the bus's own CA file alone when it names one, else
// the system's CA bundle.
//
// The NATS client adds OpenSSL's default trust (the system bundle, some 140 certificates, and
// its folder of hashed certificates) to every TLS context it makes, before the bus's own CA is
// loaded into it. A bus with a CA of its own then trusted every public CA too, and each
// connection parsed the whole bundle first: tens of milliseconds and their memory for as long
// as the connection lives. The client gives no hold on the context, and OpenSSL reads where
// its defaults are from the environment each time it loads them; so the context is made with
// the environment's defaults pointed at nothing, and the trust wanted is loaded by name.
#pragma once

#include <functional>
#include <string>

namespace bus {

// Runs make (which creates the client's TLS context) with OpenSSL's default trust locations
// pointed at nothing, one thread at a time. Returns the CA bundle the defaults named: the file
// to trust when the bus names no CA of its own.
std::string WithoutDefaultTrust(const std::function<void()>& make);

}  // namespace bus

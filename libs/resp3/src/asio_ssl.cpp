// Asio's TLS layer is compiled once, here (the runtime compiles the rest of
// Asio with BOOST_ASIO_SEPARATE_COMPILATION).
#include <boost/asio/ssl/impl/src.hpp>

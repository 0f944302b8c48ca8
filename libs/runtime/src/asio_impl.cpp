// The one translation unit that compiles Asio's implementation
// (BOOST_ASIO_SEPARATE_COMPILATION is set for everyone linking qv_runtime).
#include <boost/asio/impl/src.hpp>

// Boost.JSON compiled into the aarch64 build, which cannot link Debian's x86-64 archive of it
// (Boost.URL comes from boost_url_sources.cpp, as in the x86-64 build).
#include <boost/json/src.hpp>

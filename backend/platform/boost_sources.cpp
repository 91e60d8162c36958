// Boost.JSON and Boost.URL compiled into the Windows build, which cannot link Debian's Linux builds of them.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>

// Boost.URL compiled into the Linux build, without the <iostream> its sources include unused.
//
// Debian's libboost_url.a is one object whose url_base.ipp includes <iostream> and uses none of
// it. With libstdc++ 12 that include alone sets up the standard streams and locales in every
// process before main: about 44,000 instructions and 13 page faults, which on the virtual
// machines the host may run on cost more than the rest of a validate_config run. Marking the
// header as already included keeps that set-up out; <istream> and <ostream> are all the
// sources need.
#define _GLIBCXX_IOSTREAM 1
#include <istream>
#include <ostream>

#include <boost/url/src.hpp>

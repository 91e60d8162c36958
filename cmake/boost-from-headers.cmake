# Boost.JSON and Boost.URL compiled in from Debian's headers, for the cross-builds, which cannot link
# Debian's x86-64 archives of them.
set(PAYMENT_BOOST_HEADERS /usr/include/boost CACHE PATH "Debian's Boost headers")

# A library of the given Boost sources, under the names the x86-64 build gets from Debian's Boost
# packages (Boost::json, Boost::url).
function(payment_boost_from_headers)
  # Only the boost directory of /usr/include, so that no header of the build machine can stand in
  # for one of the target.
  set(boost_include "${CMAKE_BINARY_DIR}/boost-include")
  file(MAKE_DIRECTORY "${boost_include}")
  file(CREATE_LINK "${PAYMENT_BOOST_HEADERS}" "${boost_include}/boost" SYMBOLIC)
  add_library(boost_compiled STATIC ${ARGN})
  target_include_directories(boost_compiled SYSTEM PUBLIC "${boost_include}")
  add_library(Boost::json ALIAS boost_compiled)
  add_library(Boost::url ALIAS boost_compiled)
endfunction()

# Where scripts/setup and scripts/setup-windows put the libraries they build from Debian's sources:
# <cache>/<name>/<key>/current/install, the key being the hash of the option files of that build
# (the same as options_key in scripts/debian.sh), and current the Debian version last built.
if(DEFINED ENV{PAYMENT_EPAY_CACHE})
  set(payment_dependency_cache "$ENV{PAYMENT_EPAY_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(payment_dependency_cache "$ENV{XDG_CACHE_HOME}/payment-epay")
else()
  set(payment_dependency_cache "$ENV{HOME}/.cache/payment-epay")
endif()

# Sets <out> to the install prefix of dependency <name> built with the given option files, and
# fails with the set-up command to run when that build is missing. <override>, when not empty,
# is a prefix the user chose instead.
function(payment_dependency_prefix out name override setup)
  if(override)
    set(${out} "${override}" PARENT_SCOPE)
    return()
  endif()
  set(content "")
  foreach(file ${ARGN})
    file(READ "${file}" part)
    string(APPEND content "${part}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  string(SHA256 key "${content}")
  string(SUBSTRING "${key}" 0 16 key)
  set(prefix "${payment_dependency_cache}/${name}/${key}/current/install")
  if(NOT EXISTS "${prefix}/lib")
    message(FATAL_ERROR "${name} with these options is not built yet: run ${setup} (it builds it "
                        "into ${payment_dependency_cache}/${name}/${key})")
  endif()
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

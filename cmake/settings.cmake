# Build settings that name the service and the program's identity. The dev preset
# (VELMORIAN_DEV_SERVICE=ON) points the origins at the local development service
# (tools/dev-service); any other build must set every one of them, in a copy of
# cmake/service.cmake.example passed with -C:
#   cmake --preset release -C service.cmake
option(VELMORIAN_DEV_SERVICE
       "Development build: origins default to the development service, whose CA is trusted" OFF)

set(VELMORIAN_PRODUCT_NAME "Velmorian" CACHE STRING "Product name")

# The application identifier and the six HTTPS origins the page may connect to (connection
# policy and HTTP allow-list, in this order).
set(velmorian_settings
  VELMORIAN_APP_ID               "io.velmorian.client"      "Application identifier (reverse-domain)"
  VELMORIAN_API_ORIGIN           "https://127.0.0.1:8443"   "Service REST API origin"
  VELMORIAN_SUBSCRIPTION_ORIGIN  "https://localhost:8443"   "Subscription host origin"
  VELMORIAN_PANEL_ORIGIN         "https://127.0.0.1:7777"   "Service panel origin"
  VELMORIAN_BOT_API_ORIGIN       "https://api.telegram.org" "Messaging bot API origin"
  VELMORIAN_IP_LOOKUP_ORIGIN_1   "https://127.0.0.1:8444"   "First IP-lookup origin"
  VELMORIAN_IP_LOOKUP_ORIGIN_2   "https://localhost:8444"   "Second IP-lookup origin")

set(velmorian_missing "")
list(LENGTH velmorian_settings velmorian_n)
math(EXPR velmorian_last "${velmorian_n} - 1")
foreach(i RANGE 0 ${velmorian_last} 3)
  math(EXPR d "${i} + 1")
  math(EXPR h "${i} + 2")
  list(GET velmorian_settings ${i} name)
  list(GET velmorian_settings ${d} dev_value)
  list(GET velmorian_settings ${h} help)
  if(VELMORIAN_DEV_SERVICE)
    set(${name} "${dev_value}" CACHE STRING "${help}")
  else()
    set(${name} "" CACHE STRING "${help}")
  endif()
  if("${${name}}" STREQUAL "")
    list(APPEND velmorian_missing ${name})
  elseif(name MATCHES "_ORIGIN" AND NOT "${${name}}" MATCHES "^https://[^/:@ ]+(:[0-9]+)?$")
    message(FATAL_ERROR "${name} must be an origin of the form https://host[:port], not '${${name}}'")
  endif()
endforeach()
if(velmorian_missing)
  message(FATAL_ERROR "Without VELMORIAN_DEV_SERVICE these build settings must be set: ${velmorian_missing}. "
          "Copy cmake/service.cmake.example, fill it in and pass it with -C (see the README).")
endif()

set(VELMORIAN_ORIGINS_TEXT
    "${VELMORIAN_API_ORIGIN} ${VELMORIAN_SUBSCRIPTION_ORIGIN} ${VELMORIAN_PANEL_ORIGIN} ${VELMORIAN_BOT_API_ORIGIN} ${VELMORIAN_IP_LOOKUP_ORIGIN_1} ${VELMORIAN_IP_LOOKUP_ORIGIN_2}")

# Build settings that name the service and the program's identity. The dev preset points the
# origins at the local development service (tools/dev-service); a release build must set them.

set(VELMORIAN_APP_ID "io.velmorian.client" CACHE STRING "Application identifier (reverse-domain)")
set(VELMORIAN_PRODUCT_NAME "Velmorian" CACHE STRING "Product name")

# The six HTTPS origins the page may connect to (connection policy and HTTP allow-list, in this
# order). Defaults: the local development service.
set(VELMORIAN_API_ORIGIN "https://127.0.0.1:8443" CACHE STRING "Service REST API origin")
set(VELMORIAN_SUBSCRIPTION_ORIGIN "https://localhost:8443" CACHE STRING "Subscription host origin")
set(VELMORIAN_PANEL_ORIGIN "https://127.0.0.1:7777" CACHE STRING "Service panel origin")
set(VELMORIAN_BOT_API_ORIGIN "https://api.telegram.org" CACHE STRING "Messaging bot API origin")
set(VELMORIAN_IP_LOOKUP_ORIGIN_1 "https://127.0.0.1:8444" CACHE STRING "First IP-lookup origin")
set(VELMORIAN_IP_LOOKUP_ORIGIN_2 "https://localhost:8444" CACHE STRING "Second IP-lookup origin")

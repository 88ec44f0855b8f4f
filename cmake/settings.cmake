# Build settings that name the service and the program's identity. The dev preset points the
# origins at the local development service (tools/dev-service); a release build must set them.

set(VELMORIAN_APP_ID "io.velmorian.client" CACHE STRING "Application identifier (reverse-domain)")
set(VELMORIAN_PRODUCT_NAME "Velmorian" CACHE STRING "Product name")

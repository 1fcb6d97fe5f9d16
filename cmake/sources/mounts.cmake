# Mount points that the application made: its record of them and their
# clean-up once rclone has gone.
target_sources(moravel_services PRIVATE ${CMAKE_SOURCE_DIR}/host/services/mount_service.cpp)
target_sources(moravel_platform PRIVATE ${CMAKE_SOURCE_DIR}/host/platform/linux/fuse_mounts.cpp)

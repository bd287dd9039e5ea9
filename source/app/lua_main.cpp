#include "app/lua_main.h"

#include "app/application.h"

extern "C" int lua_main(int argc, char** argv) {
  veldrin::client::Application application;
  return application.Start(argc, argv);
}

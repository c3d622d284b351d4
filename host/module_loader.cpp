// Loading a module on demand: dlopen the file, look up zolFunction, close it
// again when the Module goes. Failures become LoadError naming the file.
#include <dlfcn.h>

#include <string>

#include "zu_host.h"

namespace zuhost {

namespace {

std::string lastDlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}

}  // namespace

Module::Module(const std::string& path) : handle_(nullptr), function_(nullptr) {
  // A bare file name would send dlopen through the library search path;
  // a module is named by its path, so look beside us instead.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw LoadError("cannot load module '" + path + "': " + lastDlError());
  dlerror();
  void* symbol = dlsym(handle_, "zolFunction");
  if (symbol == nullptr) {
    dlclose(handle_);
    throw LoadError("module '" + path + "' does not export zolFunction");
  }
  function_ = reinterpret_cast<zuModuleFunction>(symbol);
}

Module::~Module() { dlclose(handle_); }

void Module::call(int numOutputs, zuArray_tag* outputs[], int numInputs,
                  const zuArray_tag* inputs[]) const {
  function_(numOutputs, outputs, numInputs, inputs);
}

}  // namespace zuhost

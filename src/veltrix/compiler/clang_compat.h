// The few compiler-library calls whose signatures move between Clang
// releases, in the form of the Clang 16 this build links. A newer Clang
// changes only this header.
#pragma once

#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <llvm/ADT/ArrayRef.h>

#include <memory>

namespace veltrix::clang_compat {

// The diagnostics engine the instance would make from `options` with the
// library's text printer on standard error.
inline llvm::IntrusiveRefCntPtr<clang::DiagnosticsEngine> create_diagnostics_engine(
    std::unique_ptr<clang::DiagnosticOptions> options) {
  // The engine holds a counted reference to the options from here on.
  return clang::CompilerInstance::createDiagnostics(options.release(), /*Client=*/nullptr,
                                                    /*ShouldOwnClient=*/true);
}

// Parses `args` into `invocation`; false when the arguments are rejected.
inline bool create_invocation_from_args(clang::CompilerInvocation& invocation,
                                        llvm::ArrayRef<const char*> args,
                                        clang::DiagnosticsEngine& diagnostics) {
  return clang::CompilerInvocation::CreateFromArgs(invocation, args, diagnostics,
                                                   /*Argv0=*/nullptr);
}

}  // namespace veltrix::clang_compat

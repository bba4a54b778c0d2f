// The built-in catalogue of language servers and packs, compiled into the program.
#include "lsp/manager/registry.hpp"

namespace larkspindle::lsp::registry {

// Returns the catalogue as raw JSON text; nothing is parsed or filled in here, so marks such as
// {server_dir} and {version} come out as written. Each server's key is repeated in its "id", and
// packs list servers by that key, so renaming one means changing every place. A server may belong
// to several packs, as "kotlin-language-server" does, or to none, as "ruby-lsp". Members such as
// "heuristics", "requires", "env" and "timeout_seconds" are present only in some entries. The
// literal needs its named delimiter: the text contains "(Volar)" followed by a quote, which would
// end a plain raw string.
std::string_view embedded_catalogue() {
  // Kept byte for byte as shipped: pretty-printed, ending with a line break.
  static constexpr std::string_view document = R"catalogue({
  "servers": {
    "rust-analyzer": {
      "id": "rust-analyzer",
      "name": "Rust Analyzer",
      "languages": [
        "rust"
      ],
      "source": {
        "type": "github-release",
        "repo": "rust-lang/rust-analyzer",
        "asset_pattern": "rust-analyzer-{arch}-{os}.gz"
      },
      "size_mb": 42,
      "bin_path": "bin/rust-analyzer",
      "license": "MIT OR Apache-2.0",
      "extensions": [
        "rs"
      ],
      "heuristics": {
        "markers": [
          "Cargo.toml",
          "Cargo.lock"
        ],
        "max_depth": 3
      },
      "args": []
    },
    "clangd": {
      "id": "clangd",
      "name": "clangd",
      "languages": [
        "c",
        "cpp",
        "cuda"
      ],
      "source": {
        "type": "github-release",
        "repo": "clangd/clangd",
        "asset_pattern": "clangd-{platform}-{version}.zip"
      },
      "size_mb": 56,
      "bin_path": "bin/clangd",
      "license": "Apache-2.0",
      "extensions": [
        "c",
        "cpp",
        "cc",
        "h",
        "hpp",
        "cu",
        "cuh"
      ],
      "heuristics": {
        "markers": [
          "compile_commands.json",
          "CMakeLists.txt"
        ],
        "max_depth": 3
      },
      "args": [
        "--resource-dir={server_dir}/resource-dir"
      ]
    },
    "gopls": {
      "id": "gopls",
      "name": "Go Language Server",
      "languages": [
        "go"
      ],
      "source": {
        "type": "go-install",
        "package": "golang.org/x/tools/gopls@latest"
      },
      "size_mb": 25,
      "bin_path": "bin/gopls",
      "requires": [
        "go"
      ],
      "license": "BSD-3-Clause",
      "extensions": [
        "go"
      ],
      "heuristics": {
        "markers": [
          "go.mod",
          "go.sum"
        ],
        "max_depth": 3
      },
      "args": []
    },
    "typescript-language-server": {
      "id": "typescript-language-server",
      "name": "TypeScript Language Server",
      "languages": [
        "typescript",
        "javascript",
        "tsx"
      ],
      "source": {
        "type": "npm",
        "package": "typescript-language-server",
        "version": "4.3.3"
      },
      "size_mb": 30,
      "bin_path": "node_modules/.bin/typescript-language-server",
      "requires": [
        "node"
      ],
      "license": "Apache-2.0",
      "extensions": [
        "ts",
        "tsx",
        "js",
        "jsx"
      ],
      "heuristics": {
        "markers": [
          "package.json",
          "tsconfig.json"
        ],
        "max_depth": 3
      },
      "args": [
        "--stdio"
      ],
      "initialization_options": {
        "tsserver": {
          "path": "{server_dir}/node_modules/typescript/lib/tsserver.js"
        }
      }
    },
    "volar": {
      "id": "volar",
      "name": "Vue Language Server (Volar)",
      "languages": [
        "vue"
      ],
      "source": {
        "type": "npm",
        "package": "@vue/language-server",
        "version": "2.0.0"
      },
      "size_mb": 45,
      "bin_path": "node_modules/.bin/vue-language-server",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "vue"
      ],
      "heuristics": {
        "markers": [
          "vite.config.ts",
          "nuxt.config.ts"
        ],
        "max_depth": 2
      },
      "args": [
        "--stdio"
      ],
      "initialization_options": {
        "typescript": {
          "tsdk": "{server_dir}/node_modules/typescript/lib"
        }
      },
      "timeout_seconds": 90
    },
    "svelte-language-server": {
      "id": "svelte-language-server",
      "name": "Svelte Language Server",
      "languages": [
        "svelte"
      ],
      "source": {
        "type": "npm",
        "package": "svelte-language-server",
        "version": "0.16.0"
      },
      "size_mb": 25,
      "bin_path": "node_modules/.bin/svelteserver",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "svelte"
      ],
      "heuristics": {
        "markers": [
          "svelte.config.js"
        ],
        "max_depth": 2
      },
      "args": [
        "--stdio"
      ]
    },
    "html-languageserver": {
      "id": "html-languageserver",
      "name": "HTML Language Server",
      "languages": [
        "html"
      ],
      "source": {
        "type": "npm",
        "package": "vscode-html-languageserver-bin",
        "version": "1.4.0"
      },
      "size_mb": 10,
      "bin_path": "node_modules/.bin/vscode-html-language-server",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "html",
        "htm"
      ],
      "args": [
        "--stdio"
      ]
    },
    "graphql-language-service": {
      "id": "graphql-language-service",
      "name": "GraphQL Language Service",
      "languages": [
        "graphql"
      ],
      "source": {
        "type": "npm",
        "package": "graphql-language-service-cli",
        "version": "3.4.0"
      },
      "size_mb": 20,
      "bin_path": "node_modules/.bin/graphql-lsp",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "graphql",
        "gql"
      ],
      "heuristics": {
        "markers": [
          ".graphqlrc"
        ],
        "max_depth": 2
      },
      "args": [
        "server",
        "-m",
        "stream"
      ]
    },
    "pyright": {
      "id": "pyright",
      "name": "Pyright",
      "languages": [
        "python"
      ],
      "source": {
        "type": "npm",
        "package": "pyright",
        "version": "1.1.350"
      },
      "size_mb": 35,
      "bin_path": "node_modules/.bin/pyright-langserver",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "py",
        "pyw",
        "pyi"
      ],
      "heuristics": {
        "markers": [
          "pyproject.toml",
          "requirements.txt"
        ],
        "max_depth": 3
      },
      "args": [
        "--stdio"
      ]
    },
    "sql-language-server": {
      "id": "sql-language-server",
      "name": "SQL Language Server",
      "languages": [
        "sql"
      ],
      "source": {
        "type": "npm",
        "package": "sql-language-server",
        "version": "1.7.0"
      },
      "size_mb": 20,
      "bin_path": "node_modules/.bin/sql-language-server",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "sql"
      ],
      "args": [
        "up",
        "--method",
        "stdio"
      ]
    },
    "jdtls": {
      "id": "jdtls",
      "name": "Eclipse JDT Language Server",
      "languages": [
        "java"
      ],
      "source": {
        "type": "download",
        "version": "1.33.0",
        "url": "https://download.eclipse.org/jdtls/milestones/{version}/jdt-language-server-{version}-{timestamp}.tar.gz"
      },
      "size_mb": 120,
      "bin_path": "bin/jdtls",
      "requires": [
        "java"
      ],
      "license": "EPL-2.0",
      "extensions": [
        "java"
      ],
      "heuristics": {
        "markers": [
          "pom.xml",
          "build.gradle"
        ],
        "max_depth": 3
      },
      "args": [],
      "timeout_seconds": 120
    },
    "kotlin-language-server": {
      "id": "kotlin-language-server",
      "name": "Kotlin Language Server",
      "languages": [
        "kotlin"
      ],
      "source": {
        "type": "github-release",
        "repo": "fwcd/kotlin-language-server",
        "asset_pattern": "server.zip"
      },
      "size_mb": 60,
      "bin_path": "server/bin/kotlin-language-server",
      "requires": [
        "java"
      ],
      "license": "MIT",
      "extensions": [
        "kt",
        "kts"
      ],
      "heuristics": {
        "markers": [
          "build.gradle.kts"
        ],
        "max_depth": 3
      },
      "args": [],
      "timeout_seconds": 120
    },
    "metals": {
      "id": "metals",
      "name": "Metals",
      "languages": [
        "scala"
      ],
      "source": {
        "type": "coursier",
        "package": "org.scalameta:metals_2.13:1.2.2"
      },
      "size_mb": 80,
      "bin_path": "bin/metals",
      "requires": [
        "java"
      ],
      "license": "Apache-2.0",
      "extensions": [
        "scala",
        "sc"
      ],
      "heuristics": {
        "markers": [
          "build.sbt"
        ],
        "max_depth": 3
      },
      "args": [],
      "timeout_seconds": 180
    },
    "csharp-ls": {
      "id": "csharp-ls",
      "name": "csharp-ls",
      "languages": [
        "csharp",
        "vb"
      ],
      "source": {
        "type": "dotnet-tool",
        "package": "csharp-ls",
        "version": "0.11.0"
      },
      "size_mb": 35,
      "bin_path": "bin/csharp-ls",
      "requires": [
        "dotnet"
      ],
      "license": "MIT",
      "extensions": [
        "cs",
        "vb"
      ],
      "heuristics": {
        "markers": [
          "*.csproj",
          "*.vbproj",
          "*.sln"
        ],
        "max_depth": 3
      },
      "args": [],
      "timeout_seconds": 180
    },
    "fsautocomplete": {
      "id": "fsautocomplete",
      "name": "FsAutoComplete",
      "languages": [
        "fsharp"
      ],
      "source": {
        "type": "dotnet-tool",
        "package": "fsautocomplete",
        "version": "0.73.0"
      },
      "size_mb": 40,
      "bin_path": "bin/fsautocomplete",
      "requires": [
        "dotnet"
      ],
      "license": "Apache-2.0",
      "extensions": [
        "fs",
        "fsx",
        "fsi"
      ],
      "heuristics": {
        "markers": [
          "*.fsproj",
          "*.sln"
        ],
        "max_depth": 3
      },
      "args": [],
      "initialization_options": {
        "AutomaticWorkspaceInit": true
      },
      "timeout_seconds": 180
    },
    "sourcekit-lsp": {
      "id": "sourcekit-lsp",
      "name": "SourceKit-LSP",
      "languages": [
        "swift",
        "objective-c"
      ],
      "source": {
        "type": "system"
      },
      "size_mb": 0,
      "bin_path": "bin/sourcekit-lsp",
      "requires": [
        "swift-toolchain"
      ],
      "license": "Apache-2.0",
      "extensions": [
        "swift"
      ],
      "heuristics": {
        "markers": [
          "Package.swift"
        ],
        "max_depth": 3
      },
      "args": [],
      "timeout_seconds": 90
    },
    "dart-ls": {
      "id": "dart-ls",
      "name": "Dart Analysis Server",
      "languages": [
        "dart"
      ],
      "source": {
        "type": "download",
        "url": "https://storage.googleapis.com/dart-archive/channels/stable/release/{version}/sdk/dartsdk-{platform}-release.zip"
      },
      "size_mb": 150,
      "bin_path": "bin/dart",
      "requires": [],
      "license": "BSD-3-Clause",
      "extensions": [
        "dart"
      ],
      "heuristics": {
        "markers": [
          "pubspec.yaml"
        ],
        "max_depth": 3
      },
      "args": [
        "language-server"
      ]
    },
    "ruby-lsp": {
      "id": "ruby-lsp",
      "name": "Ruby LSP",
      "languages": [
        "ruby"
      ],
      "source": {
        "type": "gem",
        "package": "ruby-lsp",
        "version": "0.14.0"
      },
      "size_mb": 10,
      "bin_path": "bin/ruby-lsp-launcher",
      "requires": [
        "ruby"
      ],
      "license": "MIT",
      "extensions": [
        "rb",
        "erb"
      ],
      "heuristics": {
        "markers": [
          "Gemfile"
        ],
        "max_depth": 3
      },
      "args": [],
      "env": {
        "GEM_HOME": "{server_dir}",
        "GEM_PATH": "{server_dir}"
      },
      "timeout_seconds": 90
    },
    "bash-language-server": {
      "id": "bash-language-server",
      "name": "Bash Language Server",
      "languages": [
        "bash",
        "sh"
      ],
      "source": {
        "type": "npm",
        "package": "bash-language-server",
        "version": "5.3.0"
      },
      "size_mb": 15,
      "bin_path": "node_modules/.bin/bash-language-server",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "sh",
        "bash",
        "zsh"
      ],
      "args": [
        "start"
      ]
    },
    "nomicfoundation-solc": {
      "id": "nomicfoundation-solc",
      "name": "Nomic Foundation Solidity Language Server",
      "languages": [
        "solidity"
      ],
      "source": {
        "type": "npm",
        "package": "@nomicfoundation/solidity-language-server",
        "version": "0.7.0"
      },
      "size_mb": 35,
      "bin_path": "node_modules/.bin/nomicfoundation-solidity-language-server",
      "requires": [
        "node"
      ],
      "license": "MIT",
      "extensions": [
        "sol"
      ],
      "heuristics": {
        "markers": [
          "hardhat.config.js",
          "foundry.toml"
        ],
        "max_depth": 3
      },
      "args": [
        "--stdio"
      ]
    },
    "phpactor": {
      "id": "phpactor",
      "name": "Phpactor",
      "languages": [
        "php"
      ],
      "source": {
        "type": "github-release",
        "repo": "phpactor/phpactor",
        "version": "latest"
      },
      "size_mb": 15,
      "bin_path": "bin/phpactor",
      "requires": [
        "php"
      ],
      "license": "MIT",
      "extensions": [
        "php"
      ],
      "heuristics": {
        "markers": [
          "composer.json"
        ],
        "max_depth": 3
      },
      "args": [
        "language-server"
      ]
    }
  },
  "packs": {
    "native-dev": {
      "name": "Native Development",
      "description": "Rust, Go, C/C++ development",
      "servers": [
        "rust-analyzer",
        "gopls",
        "clangd"
      ],
      "size_mb": 150
    },
    "web-dev": {
      "name": "Web Development",
      "description": "TypeScript, JavaScript, Vue, Svelte, HTML, GraphQL",
      "servers": [
        "typescript-language-server",
        "volar",
        "svelte-language-server",
        "html-languageserver",
        "graphql-language-service"
      ],
      "size_mb": 100
    },
    "python-dev": {
      "name": "Python Development",
      "description": "Python with Pyright",
      "servers": [
        "pyright"
      ],
      "size_mb": 35
    },
    "jvm-dev": {
      "name": "JVM Development",
      "description": "Java, Kotlin, Scala",
      "servers": [
        "jdtls",
        "kotlin-language-server",
        "metals"
      ],
      "size_mb": 260
    },
    "dotnet-dev": {
      "name": ".NET Development",
      "description": "C#, F#, VB.NET",
      "servers": [
        "csharp-ls",
        "fsautocomplete"
      ],
      "size_mb": 75
    },
    "mobile-dev": {
      "name": "Mobile Development",
      "description": "Swift, Dart, Kotlin",
      "servers": [
        "sourcekit-lsp",
        "dart-ls",
        "kotlin-language-server"
      ],
      "size_mb": 60
    },
    "functional": {
      "name": "Functional Programming",
      "description": "F#",
      "servers": [
        "fsautocomplete"
      ],
      "size_mb": 600
    }
  }
}
)catalogue";
  // The view owns nothing, but it refers to a string literal, which lives as long as the program,
  // so callers may keep it or slices of it without copying. Its length comes from the literal,
  // including the final line break that stands before the closing delimiter; moving that delimiter
  // up to the last brace would change the text.
  return document;
}

}  // namespace larkspindle::lsp::registry

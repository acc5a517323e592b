// The store file statements of local stores: COPY FILE, RENAME FILE and DELETE FILE, and the listing
// of a local store's files.
//
// A store file is named by a plain file name inside the store's folder. Names that would reach outside
// the folder (a folder part, "." or "..") are refused before any file is touched.
#include <functional>
#include <memory>

#include "config/kdbconfig.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcommon/kdbstream.h"
#include "frame/kdberror.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbstatementframe.h"
#include "manager/kdbenginemgr.h"
#include "storage/kdbstorefile.h"

namespace kdb {

namespace {

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The set is built with an explicit length of 3 so that the NUL character is part of it.
  // Example: "data.kdb" passes, while "a/b", "a\b" and ".." are refused.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string StoreFilePath(const TKDBStore& store, const std::string& file) {
  const std::string& folder = store.Settings().path;
  // An empty folder gives the bare file name, and a folder that already ends in '/' gets no second
  // slash. Example: folder "stores/s1" and file "a.dat" give "stores/s1/a.dat".
  if (folder.empty() || folder.back() == '/') return folder + file;
  return folder + "/" + file;
}

// The local store named `name` for a store file statement, visible to the current user and holding
// `kind` for it.
TKDBStore& StoreForFiles(TKDBLocalSessionManager& session, const std::string& name, int32_t kind,
                         const std::string& operation) {
  // The checks run in this order: the current user, then the store as that user sees it, then the
  // refusal of remote stores, then the privilege kind.
  TKDBUser& user = session.CheckedCurrentUser(operation);
  TKDBStore& store = *session.Config()->Stores().FindForUser(name, user, true);
  if (store.Settings().store_type == stRemoteStore) session.StoreError(store.Name(), std::string(kReasonRemoteStore));
  session.CheckPrivilege(store, kind, operation);
  return store;
}

// Runs a store file statement with its status texts; the configuration is only read.
void RunFileStatement(TKDBSessionManager& session, const TKDBStatusTexts& texts, const std::function<void()>& body) {
  // The started text is sent before the body runs. Any exception from the body sends the failed
  // text and is rethrown unchanged. The done text is sent only after the body returns.
  session.ProgressStatus(texts.started, false);
  try {
    body();
  } catch (...) {
    session.ProgressStatus(texts.failed, false);
    throw;
  }
  session.ProgressStatus(texts.done, false);
}

}  // namespace

void CopyStoreFile(TKDBLocalSessionManager& session, const TKDBCopyFileParams& params) {
  // An empty target store means the copy stays within the source store.
  const std::string target_store_name = params.target_store.empty() ? params.store : params.target_store;
  const std::string operation = "COPY FILE " + params.file + " IN STORE " + params.store + " TO " +
                                params.target_file + " IN STORE " + target_store_name;
  session.ReadingConfiguration([&] {
    // Copying needs Select on the source and Create on the target, even when both are the same
    // store.
    TKDBStore& source = StoreForFiles(session, params.store, pkSelect, operation);
    TKDBStore& target = StoreForFiles(session, target_store_name, pkCreate, operation);
    RunFileStatement(session, FileStatusTexts(kCopyFileWords, params.file, source.KindName(), source.Name()), [&] {
      // The name checks run inside the body, so a refused name is reported with the failed status
      // text.
      if (!IsPlainFileName(params.file)) session.StoreError(source.Name(), "Invalid file name " + params.file);
      if (!IsPlainFileName(params.target_file)) {
        session.StoreError(target.Name(), "Invalid file name " + params.target_file);
      }
      TKDBFileManager& files = session.EngineManager().StoreFileManager();
      const std::string from_path = StoreFilePath(source, params.file);
      const std::string to_path = StoreFilePath(target, params.target_file);
      // A missing source is reported before the target file is created, so no empty target is left
      // behind.
      if (!files.FileExists(from_path)) RaiseError(emNotExistsIn, {"file", params.file, "store", source.Name()});
      std::unique_ptr<TKDBFileStream> from;
      std::unique_ptr<TKDBFileStream> to;
      try {
        // An exception from the file manager is turned into the store's read error naming the
        // file.
        from = files.OpenFile(from_path, false, false, true);
      } catch (const EKDBException&) {
        session.StoreReadError(source.Name(), params.file);
      }
      try {
        to = files.CreateFile(to_path, true, false, false);
      } catch (const EKDBException&) {
        session.StoreWriteError(target.Name(), params.target_file);
      }
      try {
        TKDBMemoryStream chunk;
        // A single buffer of kCopyChunkSize bytes is reused for every read.
        chunk.SetSize(TKDBStream::kCopyChunkSize);
        for (;;) {
          // A negative count is a read error, and 0 marks the end of the source.
          const int32_t got = from->Read(chunk.Data(), TKDBStream::kCopyChunkSize);
          if (got < 0) session.StoreReadError(source.Name(), params.file);
          if (got == 0) break;
          // A write that takes fewer bytes than were read is a write error.
          if (to->Write(chunk.Data(), got) != got) session.StoreWriteError(target.Name(), params.target_file);
        }
        to->Flush();
      } catch (...) {
        // A partial copy is not left behind.
        to.reset();
        try {
          files.DeleteFile(to_path);
        } catch (...) {
          // The copy's own failure is the one to report.
        }
        throw;
      }
    });
  });
}

void RenameStoreFile(TKDBLocalSessionManager& session, const TKDBRenameFileParams& params) {
  const std::string operation = "RENAME FILE " + params.file + " IN STORE " + params.store + " TO " + params.new_name;
  session.ReadingConfiguration([&] {
    TKDBStore& store = StoreForFiles(session, params.store, pkAlter, operation);
    RunFileStatement(session, FileStatusTexts(kRenameFileWords, params.file, store.KindName(), store.Name()), [&] {
      if (!IsPlainFileName(params.file)) session.StoreError(store.Name(), "Invalid file name " + params.file);
      if (!IsPlainFileName(params.new_name)) session.StoreError(store.Name(), "Invalid file name " + params.new_name);
      TKDBFileManager& files = session.EngineManager().StoreFileManager();
      const std::string from_path = StoreFilePath(store, params.file);
      if (!files.FileExists(from_path)) RaiseError(emNotExistsIn, {"file", params.file, "store", store.Name()});
      // An existing file under the new name is refused, not overwritten.
      if (files.FileExists(StoreFilePath(store, params.new_name))) {
        RaiseError(emExistsIn, {"file", params.new_name, "store", store.Name()});
      }
      try {
        files.RenameFile(from_path, StoreFilePath(store, params.new_name));
      } catch (const EKDBException&) {
        session.StoreWriteError(store.Name(), params.new_name);
      }
    });
  });
}

std::vector<TKDBStoreFile> ListStoreFiles(TKDBLocalSessionManager& session, const std::string& store_name,
                                          const std::string& mask) {
  const std::string operation = "LIST FILES IN STORE " + store_name;
  std::string folder;
  session.ReadingConfiguration([&] {
    TKDBStore& store = StoreForFiles(session, store_name, pkSelect, operation);
    // The mask must also be a plain file name, so a listing cannot reach outside the store's
    // folder.
    if (!IsPlainFileName(mask)) session.StoreError(store.Name(), "Invalid file name " + mask);
    // An empty file name gives the folder itself, with a trailing '/'. Example: "stores/s1"
    // becomes "stores/s1/".
    folder = StoreFilePath(store, "");
  });
  TKDBFileManager& files = session.EngineManager().StoreFileManager();
  // A missing folder is created. It is an error only when it can be neither found nor created. The
  // folder is read after the configuration lock has been given up.
  if (!files.DirectoryExists(folder) && !files.CreateDirectory(folder)) {
    RaiseError(emPathNotExists, {"store", store_name, folder});
  }
  return ListStoreFolder(files, folder, mask, session.EngineManager().Settings());
}

void DeleteStoreFile(TKDBLocalSessionManager& session, const TKDBDeleteFileParams& params) {
  const std::string operation = "DELETE FILE " + params.file + " FROM STORE " + params.store;
  session.ReadingConfiguration([&] {
    // Deleting a file needs the Drop privilege on the store.
    TKDBStore& store = StoreForFiles(session, params.store, pkDrop, operation);
    RunFileStatement(session, FileStatusTexts(kDeleteFileWords, params.file, store.KindName(), store.Name()), [&] {
      if (!IsPlainFileName(params.file)) session.StoreError(store.Name(), "Invalid file name " + params.file);
      TKDBFileManager& files = session.EngineManager().StoreFileManager();
      const std::string path = StoreFilePath(store, params.file);
      if (!files.FileExists(path)) RaiseError(emNotExistsIn, {"file", params.file, "store", store.Name()});
      // A failure to delete is reported as the store's write error naming the file.
      try {
        files.DeleteFile(path);
      } catch (const EKDBException&) {
        session.StoreWriteError(store.Name(), params.file);
      }
    });
  });
}

}  // namespace kdb
